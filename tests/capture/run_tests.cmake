# Tests of the capture run: camera URL, failure reasons, download against the camera fixture, the run itself.
picwell_add_test(NAME test_camera_url
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_camera_url.cpp
  LIBS picwell_capture)
picwell_add_test(NAME test_failure_reasons
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_failure_reasons.cpp
  LIBS picwell_capture)
picwell_add_test(NAME test_fetch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fetch.cpp
  LIBS picwell_capture picwell_camera_fixture Qt6::Network)
picwell_add_test(NAME test_capture_run
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_capture_run.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_recorder.h
  LIBS picwell_capture picwell_camera_fixture Qt6::Network)
picwell_add_test(NAME test_capture_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_capture_window.cpp
  LIBS picwell_window picwell_camera_fixture picwell_rtsp_camera_fixture picwell_test_certificate Qt6::Network)
picwell_add_test(NAME test_https_capture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_https_capture.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_recorder.h
  LIBS picwell_capture picwell_https_camera_fixture picwell_test_stills)
picwell_add_test(NAME test_rtsp_capture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rtsp_capture.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_recorder.h
  LIBS picwell_capture picwell_camera_fixture picwell_rtsp_camera_fixture picwell_test_certificate Qt6::Network)
