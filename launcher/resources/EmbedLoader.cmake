# Run after linking a launcher: puts the packed demo loader LOD into EXE as "YALMO3D.LOD" with the
# publisher tool YALMO. Nothing to do when the build makes no loader (LOD empty).
if(LOD STREQUAL "")
    return()
endif()
execute_process(COMMAND "${YALMO}" res put "${EXE}" YALMO3D.LOD "${LOD}" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "cannot embed ${LOD} into ${EXE}")
endif()
