# The launcher's message catalogues (po/*.po, gettext). yalmo_build_catalogues(FOLDER) compiles each
# po/LANGUAGE.po with msgfmt into FOLDER/LANGUAGE.mo (the resource names the launcher looks for)
# through the target yalmo_catalogues. The target yalmo_pot collects the marked texts of the
# launcher's sources (Tr, TrNoop) into po/yalmoclient.pot with xgettext and merges the template into
# every catalogue with msgmerge; the test Translations fails while that would change anything.
find_program(YALMO_MSGFMT NAMES msgfmt REQUIRED)
find_program(YALMO_XGETTEXT NAMES xgettext REQUIRED)
find_program(YALMO_MSGMERGE NAMES msgmerge REQUIRED)

set(YALMO_PO_DIR "${PROJECT_SOURCE_DIR}/po")

function(yalmo_build_catalogues folder)
    file(GLOB _catalogues CONFIGURE_DEPENDS "${YALMO_PO_DIR}/*.po")
    set(_outputs)
    foreach(_po ${_catalogues})
        get_filename_component(_language "${_po}" NAME_WE)
        set(_mo "${folder}/${_language}.mo")
        add_custom_command(OUTPUT "${_mo}"
            COMMAND ${YALMO_MSGFMT} --check --output-file=${_mo} ${_po}
            DEPENDS "${_po}"
            COMMENT "Compiling the ${_language} catalogue"
            VERBATIM)
        list(APPEND _outputs "${_mo}")
    endforeach()
    add_custom_target(yalmo_catalogues ALL DEPENDS ${_outputs})
    set_property(GLOBAL PROPERTY YALMO_CATALOGUE_FILES "${_outputs}")

    add_custom_target(yalmo_pot
        COMMAND ${CMAKE_COMMAND} -E env YALMO_XGETTEXT=${YALMO_XGETTEXT} YALMO_MSGMERGE=${YALMO_MSGMERGE}
                YALMO_MSGFMT=${YALMO_MSGFMT} sh "${PROJECT_SOURCE_DIR}/scripts/check-translations" --update
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        COMMENT "Collecting the launcher's texts into po/yalmoclient.pot"
        VERBATIM)
endfunction()

# yalmo_use_built_catalogues(TARGET): TARGET (a test) reads the compiled catalogues from the folder
# in YALMO_CATALOGUE_DIR (tests/Support/TestCatalogue.h).
function(yalmo_use_built_catalogues target)
    get_property(_files GLOBAL PROPERTY YALMO_CATALOGUE_FILES)
    list(GET _files 0 _first)
    get_filename_component(_folder "${_first}" DIRECTORY)
    target_compile_definitions(${target} PRIVATE YALMO_CATALOGUE_DIR="${_folder}")
    add_dependencies(${target} yalmo_catalogues)
endfunction()
