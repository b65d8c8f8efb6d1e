velarion_add_test(NAME test_batch LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_args.cpp ${CMAKE_CURRENT_LIST_DIR}/test_batch_report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_batch_processor.cpp
  LIBS velarion_batch)

add_executable(crash_probe ${CMAKE_CURRENT_LIST_DIR}/crash_probe.cpp)
target_link_libraries(crash_probe PRIVATE velarion_startup)
set_target_properties(crash_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
velarion_add_test(NAME test_crash_capture LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_crash_capture.cpp
  LIBS velarion_startup)
target_compile_definitions(test_crash_capture PRIVATE CRASH_PROBE="$<TARGET_FILE:crash_probe>")
add_dependencies(test_crash_capture crash_probe)

velarion_add_test(NAME test_batch_e2e LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/batch_e2e_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../detection_components_setup.cpp
  LIBS velarion_core)
add_dependencies(test_batch_e2e velarion)

# Hostile inputs and surroundings of a batch run, through the real executable.
velarion_add_test(NAME test_batch_hostile_e2e LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_hostile_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/batch_e2e_support.cpp
  LIBS velarion_core)
add_dependencies(test_batch_hostile_e2e velarion)

# scripts/run.sh, with stand-ins for the installer, cmake and the program.
velarion_add_test(NAME test_run_script LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_run_script.cpp
  LIBS Qt6::Core)

# The same batch with one worker and with eight: identical outputs, report and log.
velarion_add_test(NAME test_batch_workers_e2e LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_workers_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/batch_e2e_support.cpp
  LIBS velarion_core)
add_dependencies(test_batch_workers_e2e velarion)

# Batch runs beside the windowed program's settings: none of them is read.
velarion_add_test(NAME test_batch_settings_e2e LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_settings_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/batch_e2e_support.cpp
  LIBS velarion_core)
add_dependencies(test_batch_settings_e2e velarion)

# A PDF with personal data outside its page text, through the real executable.
velarion_add_test(NAME test_batch_pdf_privacy_e2e LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_pdf_privacy_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/batch_e2e_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../document_writers/pdf_fixtures.cpp
  LIBS velarion_core PkgConfig::QPDF PkgConfig::POPPLER_QT6)
target_compile_definitions(test_batch_pdf_privacy_e2e PRIVATE POINTERHOLDER_TRANSITION=4)
add_dependencies(test_batch_pdf_privacy_e2e velarion)

# Identifiers in the forms people write them, through the batch road for TXT, DOCX and PDF inputs.
velarion_add_test(NAME test_written_forms_batch LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_written_forms_batch.cpp ${CMAKE_CURRENT_LIST_DIR}/batch_e2e_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../detectors/written_forms.cpp ${CMAKE_CURRENT_LIST_DIR}/../detection_components_setup.cpp
  LIBS velarion_core)
add_dependencies(test_written_forms_batch velarion_app_data)
