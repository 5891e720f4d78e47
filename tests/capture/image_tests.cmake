# Tests of the image work: geometry, decoding, overlay, encoding and output files.
foreach(t geometry decode mask)
  picwell_add_test(NAME test_image_${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_image_${t}.cpp
    LIBS picwell_image picwell_test_stills)
endforeach()
picwell_add_test(NAME test_image_output
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_image_output.cpp
  LIBS picwell_capture picwell_test_stills)
# The year-round archive: removal, the repeated hour and the free-space guard of a run.
picwell_add_test(NAME test_archive
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_archive.cpp
  LIBS picwell_capture picwell_test_stills)
# The memory budget of the image work: refusal, waiting in order, the setting's range.
picwell_add_test(NAME test_image_memory
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_image_memory.cpp
  LIBS picwell_capture picwell_test_stills)
