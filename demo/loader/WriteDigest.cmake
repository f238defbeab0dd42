# Writes the digest text of IN (as "yalmo md5" prints it, without the file name) to OUT.
execute_process(COMMAND "${YALMO}" md5 "${IN}" OUTPUT_VARIABLE _line RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "cannot digest ${IN}")
endif()
string(REGEX MATCH "^[0-9a-f]+" _digest "${_line}")
file(WRITE "${OUT}" "${_digest}")
