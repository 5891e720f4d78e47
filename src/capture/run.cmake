add_library(picwell_capture STATIC ${CMAKE_CURRENT_LIST_DIR}/placeholder.cpp)
target_link_libraries(picwell_capture PUBLIC picwell_options picwell_platform picwell_shell picwell_image Qt6::Core)
