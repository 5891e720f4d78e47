# The capture run: camera URL, download, and the run's steps and messages around the image work.
add_library(picwell_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/camera_url.cpp ${CMAKE_CURRENT_LIST_DIR}/camera_url.h
  ${CMAKE_CURRENT_LIST_DIR}/failure_reasons.cpp ${CMAKE_CURRENT_LIST_DIR}/failure_reasons.h
  ${CMAKE_CURRENT_LIST_DIR}/fetch.cpp ${CMAKE_CURRENT_LIST_DIR}/fetch.h ${CMAKE_CURRENT_LIST_DIR}/fetch_limits.h
  ${CMAKE_CURRENT_LIST_DIR}/mjpeg_stream.cpp ${CMAKE_CURRENT_LIST_DIR}/mjpeg_stream.h
  ${CMAKE_CURRENT_LIST_DIR}/rtsp_grab.cpp ${CMAKE_CURRENT_LIST_DIR}/rtsp_grab.h
  ${CMAKE_CURRENT_LIST_DIR}/capture_job.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_job.h
  ${CMAKE_CURRENT_LIST_DIR}/capture_run.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_run.h)
target_link_libraries(picwell_capture PUBLIC picwell_options picwell_platform picwell_shell picwell_image picwell_settings picwell_timelapse Qt6::Core)
# The capture of an RTSP camera runs picwell-grab, found beside the program: built with it.
add_dependencies(picwell_capture picwell-grab)
