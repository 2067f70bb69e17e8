# Copies the project's sources as they stand, committed or not (the files git
# tracks and those it does not ignore), into a folder of their own: a clean
# tree for the package builds and the subproject tests. Without git (an
# unpacked tarball) everything but out/ and build folders is copied.
#   cmake -DFROM=<source tree> -DTO=<folder> -P cmake/copy_sources.cmake
function(tavkon_copy_sources from to)
  find_program(tavkon_git git)
  set(status 1)
  if(tavkon_git AND EXISTS ${from}/.git)
    execute_process(COMMAND ${tavkon_git} -C ${from} -c core.quotePath=false ls-files -co --exclude-standard
      RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_QUIET)
  endif()
  if(status EQUAL 0)
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" files "${listing}")
  else()
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${from} ${from}/*)
    list(FILTER files EXCLUDE REGEX "^(out|build[^/]*|\\.git|obj-[^/]*)/")
  endif()
  file(REMOVE_RECURSE ${to})
  file(MAKE_DIRECTORY ${to})
  foreach(file ${files})
    # A tracked file deleted in the working tree is left out.
    if(file AND EXISTS ${from}/${file} AND NOT IS_DIRECTORY ${from}/${file})
      get_filename_component(dir ${to}/${file} DIRECTORY)
      file(COPY ${from}/${file} DESTINATION ${dir})
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED FROM AND DEFINED TO)
  tavkon_copy_sources(${FROM} ${TO})
endif()
