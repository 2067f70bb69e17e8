# Where a test client for node is installed (tests/tools/install-node-client.sh):
# the cache variable or environment variable ENV_NAME when set, else the
# folder the script installs into for the lock file in FROM. Sets OUT to it,
# or to "" when it is not there (or node is not), and says so.
function(tavkon_node_client OUT FROM NAME ENV_NAME MODULE)
  file(SHA256 ${FROM}/package-lock.json key)
  string(SUBSTRING ${key} 0 16 key)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(default "$ENV{XDG_CACHE_HOME}/tavkon/${NAME}-${key}")
  else()
    set(default "$ENV{HOME}/.cache/tavkon/${NAME}-${key}")
  endif()
  set(${ENV_NAME} "" CACHE PATH "Folder with ${NAME} installed (tests/tools/install-node-client.sh)")
  set(folder "${${ENV_NAME}}")
  if(NOT folder AND NOT "$ENV{${ENV_NAME}}" STREQUAL "")
    set(folder "$ENV{${ENV_NAME}}")
  endif()
  if(NOT folder)
    set(folder "${default}")
  endif()
  find_program(TAVKON_NODE node)
  if(NOT TAVKON_NODE OR NOT EXISTS "${folder}/node_modules/${MODULE}")
    message(STATUS "node or ${MODULE} not found (run tests/tools/install-node-client.sh "
                   "${FROM} ${NAME}): the tests that use it are not built")
    set(folder "")
  endif()
  set(${OUT} "${folder}" PARENT_SCOPE)
endfunction()
