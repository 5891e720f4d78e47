# The image work of a capture run: decode with geometry, overlay, JPEG encoding, output files.
set(_d ${CMAKE_CURRENT_LIST_DIR})
add_library(picwell_image STATIC
  ${_d}/image_pipeline.h
  ${_d}/image_decode.cpp ${_d}/image_decode_split.h
  ${_d}/image_sampler.cpp ${_d}/image_sampler.h
  ${_d}/image_mask.cpp ${_d}/image_mask.h
  ${_d}/geometry.cpp ${_d}/geometry.h
  ${_d}/jpeg_errors.cpp ${_d}/jpeg_errors.h
  ${_d}/memory_budget.cpp ${_d}/memory_budget.h
  ${_d}/jpeg_encode.cpp
  ${_d}/overlay.cpp
  ${_d}/output_files.cpp
  ${_d}/archive.cpp ${_d}/archive.h
  ${_d}/output_gate.h)
find_package(Threads REQUIRED)
target_link_libraries(picwell_image PUBLIC picwell_options picwell_platform Qt6::Gui JPEG::JPEG Threads::Threads)
unset(_d)
