# The "receivers" row of bench/user_waits.py: the receivers with their windows open,
# a plain C loop that receives and parses the same datagrams, and the paced sender.
add_executable(bench_receivers ${CMAKE_CURRENT_LIST_DIR}/ReceiversBench.cpp)
set_target_properties(bench_receivers PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_receivers PRIVATE Hardware Dialogs Targets Frames Core Qt6::Widgets)
foreach(_program bench_receivers_loop:ReceiversLoop.c bench_receivers_sender:ReceiversSender.c)
  string(REPLACE ":" ";" _parts ${_program})
  list(GET _parts 0 _name)
  list(GET _parts 1 _source)
  add_executable(${_name} ${CMAKE_CURRENT_LIST_DIR}/${_source})
  set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endforeach()
