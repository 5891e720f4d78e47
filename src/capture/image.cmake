# The image work of a capture run: decode with geometry, overlay, JPEG encoding, output files.
add_library(picwell_image STATIC
  ${CMAKE_CURRENT_LIST_DIR}/image_pipeline.h
  ${CMAKE_CURRENT_LIST_DIR}/image_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_files.cpp)
target_link_libraries(picwell_image PUBLIC picwell_options picwell_platform Qt6::Gui JPEG::JPEG)
