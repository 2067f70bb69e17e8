# Run by ctest with cmake -P: the step cpack runs over the staged package
# trees compresses manual pages the way Debian wants and keeps links to them
# working. The tree here stands in for one cpack staged.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

set(staging ${WORK_DIR}/staging)
set(man ${staging}/tools/usr/share/man/man1)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${man} ${staging}/tools/usr/share/doc/tavkon-tools)
file(WRITE ${man}/tavkon-poll.1 ".TH TAVKON-POLL 1\n.SH NAME\ntavkon-poll \\- poll a controller\n")
file(CREATE_LINK tavkon-poll.1 ${man}/tavkon-poll-alias.1 SYMBOLIC)
file(WRITE ${staging}/tools/usr/share/doc/tavkon-tools/README.md "left alone\n")
step("staging step" ${CMAKE_COMMAND} -DCPACK_TEMPORARY_DIRECTORY=${staging} -P ${STAGING_SCRIPT})

if(EXISTS ${man}/tavkon-poll.1 OR EXISTS ${man}/tavkon-poll-alias.1 OR IS_SYMLINK ${man}/tavkon-poll-alias.1)
  message(FATAL_ERROR "an uncompressed manual page or its link is left")
endif()
expect_link(${man}/tavkon-poll-alias.1.gz tavkon-poll.1.gz)
expect_file(${staging}/tools/usr/share/doc/tavkon-tools/README.md)
# -n: no name or time stamp in the header (the 4-byte time at offset 4 is 0),
# so the same page always gives the same package.
file(READ ${man}/tavkon-poll.1.gz header LIMIT 8 HEX)
if(NOT header MATCHES "^1f8b08..00000000$")
  message(FATAL_ERROR "not gzip without name and time: ${header}")
endif()
find_program(GZIP gzip)
step("gunzip" ${GZIP} -dc ${man}/tavkon-poll.1.gz)
expect_output("${step_output}" "tavkon-poll \\- poll a controller")
