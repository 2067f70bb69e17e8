# Copies the dist folder and the host's program into a fresh folder and runs
# the program there under wine with no other DLL folder on its path.
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${DIST_DIR}/" DESTINATION "${WORK_DIR}")
file(COPY "${HOST}" DESTINATION "${WORK_DIR}")
get_filename_component(program "${HOST}" NAME)
execute_process(COMMAND "${WINE_RUN}" "" "${WORK_DIR}/${program}"
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${program} ended with status ${status}")
endif()
