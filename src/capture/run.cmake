# The capture run: its steps and messages around the download and the image work, the
# job on the worker, the output files, the archive copies and the page's output gate.
add_library(picwell_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capture_job.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_job.h
  ${CMAKE_CURRENT_LIST_DIR}/capture_run.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_run.h
  ${CMAKE_CURRENT_LIST_DIR}/output_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive.cpp ${CMAKE_CURRENT_LIST_DIR}/archive.h
  ${CMAKE_CURRENT_LIST_DIR}/output_gate.h)
target_link_libraries(picwell_capture PUBLIC picwell_options picwell_platform picwell_shell picwell_camera picwell_image picwell_settings picwell_timelapse Qt6::Core)
