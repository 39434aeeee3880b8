# Installs the build into a scratch prefix, checks what lands where, then
# configures and builds the consumer project against it and runs it.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX_COMPILER=...
#       [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...] -P install_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
foreach(f bin/zephryn-sam3-worker share/man/man1/zephryn-sam3-worker.1.gz
    share/doc/zephryn-sam3-worker/copyright share/doc/zephryn-sam3-worker/changelog.gz
    include/zephryn/net/socket_address.hpp include/zephryn/net/address.hpp
    include/zephryn/net/detail/readers.hpp include/zephryn/net/text.hpp
    include/zephryn/net/prefix.hpp include/zephryn/net/prefix_set.hpp
    include/zephryn/net/prefix_map.hpp include/zephryn/net/detail/prefix_trie.hpp
    include/zephryn/net/mmdb.hpp include/zephryn/net/detail/mmdb_format.hpp
    include/zephryn/net/sockaddr.hpp lib/pkgconfig/zephryn-net.pc
    bin/zephryn-net share/man/man1/zephryn-net.1.gz share/doc/zephryn-net-tools/copyright)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/consumer
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer COMMAND_ERROR_IS_FATAL ANY
  OUTPUT_QUIET)
execute_process(COMMAND ${WORK_DIR}/consumer/consumer COMMAND_ERROR_IS_FATAL ANY)
