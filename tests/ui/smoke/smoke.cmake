# The real executable under Xvfb (skipped when xvfb-run or xdotool is missing). Screenshots and the
# program's output land in <build>/smoke.
add_test(NAME ui_smoke_xvfb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/smoke_xvfb.sh $<TARGET_FILE:velarion> $<TARGET_FILE:velarion_gallery>
          ${CMAKE_BINARY_DIR}/smoke)
set_tests_properties(ui_smoke_xvfb PROPERTIES LABELS ui SKIP_RETURN_CODE 77 TIMEOUT 120)

# The main window driven under Xvfb in light and dark with the fixture model: empty, then a PDF anonymized,
# its session saved, a new session, the saved one loaded, an answer de-anonymized and saved; the session file
# and the restored originals are checked. Screenshots land in <build>/smoke-main-window.
add_test(NAME ui_smoke_main_window_xvfb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/smoke_main_window_xvfb.sh $<TARGET_FILE:velarion>
          $<TARGET_FILE:velarion_gallery> ${CMAKE_BINARY_DIR}/smoke-main-window ${VELARION_SHARED_DIR}/fixtures)
set_tests_properties(ui_smoke_main_window_xvfb PROPERTIES LABELS ui SKIP_RETURN_CODE 77 TIMEOUT 240)
