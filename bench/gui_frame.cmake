vela_bench(bench_gui_frame ${CMAKE_CURRENT_LIST_DIR}/GUIFrameBench.cpp DEPS FramesGUI Lua)
