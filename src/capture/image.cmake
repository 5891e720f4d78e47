add_library(picwell_image STATIC ${CMAKE_CURRENT_LIST_DIR}/image_placeholder.cpp)
target_link_libraries(picwell_image PUBLIC picwell_options picwell_platform Qt6::Gui JPEG::JPEG)
