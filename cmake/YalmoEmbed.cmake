# yalmo_embed_resources(TARGET FOLDER) puts every file directly in FOLDER into the executable
# TARGET as its embedded resources: after each link the publisher tool packs the folder into a
# resource archive (layout in Source/Platform/ResourceArchive.h) and objcopy adds it as the
# section ".yalmores", which is not loaded at run time and survives strip. The target relinks
# when a resource file changes.
function(yalmo_embed_resources target folder)
    if(NOT IS_ABSOLUTE "${folder}")
        set(folder "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
    endif()
    find_program(YALMO_OBJCOPY NAMES objcopy REQUIRED)
    file(GLOB _files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")
    set(_archive "${CMAKE_CURRENT_BINARY_DIR}/${target}.yalmores")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_files})
    add_dependencies(${target} yalmo)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND $<TARGET_FILE:yalmo> res pack "${folder}" "${_archive}"
        COMMAND ${YALMO_OBJCOPY} --remove-section=.yalmores
                --add-section .yalmores=${_archive}
                --set-section-flags .yalmores=noload,readonly
                $<TARGET_FILE:${target}>
        COMMENT "Embedding the resources of ${folder} into ${target}"
        VERBATIM)
endfunction()
