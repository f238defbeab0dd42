# Helpers shared by the subsystem CMake files.

# yalmo_add_library(NAME FOLDER) builds every .cpp below FOLDER into a static library.
# Headers are included relative to Source/ ("Common/String.h").
function(yalmo_add_library name folder)
    file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${folder}/*.cpp)
    if(NOT _src)
        message(FATAL_ERROR "${folder} holds no .cpp files: ${name} cannot be built. "
                            "Restore the subsystem's sources from the repository.")
    endif()
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Source)
endfunction()

# yalmo_add_test_binary(NAME LABEL SOURCES ... LIBS ...) builds one GoogleTest executable and
# registers each of its tests with ctest under LABEL (unit, net, gui, e2e or slow).
function(yalmo_add_test_binary name label)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Source ${PROJECT_SOURCE_DIR}/tests)
    gtest_discover_tests(${name}
        PROPERTIES LABELS ${label}
        DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# yalmo_link_gtk_fixture(TARGET): test binaries that use tests/Gui/GtkFixture.h drive real input
# through the X server's XTest extension.
function(yalmo_link_gtk_fixture target)
    pkg_check_modules(YALMO_XTST REQUIRED IMPORTED_TARGET x11 xtst)
    target_link_libraries(${target} PRIVATE PkgConfig::YALMO_XTST)
endfunction()
