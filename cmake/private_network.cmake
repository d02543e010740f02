# Tests that must use the server's fixed port 3883 run in a network namespace
# of their own (testing/private_network.cpp): they never meet another
# program on that port and need no lock among themselves. Where this system
# allows no such namespace they run on the shared network under the lock
# "port3883", and scripts/test.sh checks first that the port is free.
add_executable(private_network ${PROJECT_SOURCE_DIR}/testing/private_network.cpp)

if(NOT DEFINED DULO_PRIVATE_NETWORK)
  execute_process(COMMAND unshare --net --map-root-user true RESULT_VARIABLE _dulo_unshare
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT _dulo_unshare EQUAL 0)
    execute_process(COMMAND unshare --net true RESULT_VARIABLE _dulo_unshare OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(_dulo_unshare EQUAL 0)
    set(_dulo_private ON)
  else()
    set(_dulo_private OFF)
  endif()
  set(DULO_PRIVATE_NETWORK ${_dulo_private} CACHE BOOL
      "Run the tests of port 3883 in a private network namespace, without a lock")
endif()

# dulo_add_port3883_test(<name> <target> COMMAND args...)
#   Registers test <name> running COMMAND (whose programs include <target>)
#   in a private network, or under the lock "port3883" where there is none.
function(dulo_add_port3883_test name target)
  cmake_parse_arguments(N "" "" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND $<TARGET_FILE:private_network> ${N_COMMAND})
  add_dependencies(${target} private_network)
  if(NOT DULO_PRIVATE_NETWORK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK port3883)
  endif()
endfunction()
