# Copies the files of the given folders and the host's program into a fresh
# folder and runs the program there under wine with no other DLL folder on
# its path.
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(dir ${DIST_DIRS})
  file(COPY "${dir}/" DESTINATION "${WORK_DIR}")
endforeach()
file(COPY "${HOST}" DESTINATION "${WORK_DIR}")
get_filename_component(program "${HOST}" NAME)
execute_process(COMMAND "${WINE_RUN}" "" "${WORK_DIR}/${program}"
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${program} ended with status ${status}")
endif()
