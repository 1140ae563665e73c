# The one executable, with the page, the configuration and the bridge contract embedded.
include(cmake/Embed.cmake)
ov_embed_page(ov_embedded
  PAGE_DIR ${CMAKE_SOURCE_DIR}/frontend/dist
  FALLBACK_DIR ${CMAKE_SOURCE_DIR}/src/host/placeholder
  CONFIG ${CMAKE_SOURCE_DIR}/config/config.json
  CONTRACT ${CMAKE_SOURCE_DIR}/contract/bridge.json)

add_executable(ombrel-vexlor ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_include_directories(ombrel-vexlor PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(ombrel-vexlor PRIVATE OV_VERSION="${PROJECT_VERSION}")
target_link_libraries(ombrel-vexlor PRIVATE ov_app ov_host ov_embedded ov_util)

if(OV_BUILD_TESTS)
  add_test(NAME program_serve
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/program/serve_test.sh $<TARGET_FILE:ombrel-vexlor>)
  set_tests_properties(program_serve PROPERTIES TIMEOUT 300)
endif()

# The desktop window (GTK 3 + WebKitGTK), only when the build has them.
if(OV_HAVE_DESKTOP AND EXISTS ${CMAKE_SOURCE_DIR}/src/host/desktop/desktop_host.cpp)
  file(GLOB desktop_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/desktop/*.cpp)
  add_library(ov_host_desktop STATIC ${desktop_sources})
  target_include_directories(ov_host_desktop PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(ov_host_desktop PUBLIC ov_host PkgConfig::WEBKITGTK)

  # The program loads the window from a module beside it only when it opens one, so that
  # browser mode starts without GTK and WebKit. The module takes the host layer's code
  # from the program, which exports it.
  add_library(ov_desktop_module MODULE ${desktop_sources})
  set_target_properties(ov_desktop_module PROPERTIES PREFIX "" OUTPUT_NAME ombrel-vexlor-desktop
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_include_directories(ov_desktop_module PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(ov_desktop_module PRIVATE PkgConfig::WEBKITGTK nlohmann_json::nlohmann_json Boost::headers)
  set_target_properties(ombrel-vexlor PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(ombrel-vexlor PRIVATE OV_HAVE_DESKTOP=1
    OV_DESKTOP_MODULE="$<TARGET_FILE_NAME:ov_desktop_module>")
  add_dependencies(ombrel-vexlor ov_desktop_module)

  # Smoke test: the desktop window under a virtual X server.
  find_program(XVFB_RUN xvfb-run)
  if(OV_BUILD_TESTS AND XVFB_RUN AND EXISTS ${CMAKE_SOURCE_DIR}/tests/host/desktop/smoke_main.cpp)
    add_executable(ov_host_desktop_smoke ${CMAKE_SOURCE_DIR}/tests/host/desktop/smoke_main.cpp)
    target_link_libraries(ov_host_desktop_smoke PRIVATE ov_host_desktop ov_embedded)
    add_test(NAME host_desktop_smoke
             COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:ov_host_desktop_smoke>)
    # A screen narrower than the window's usual minimum width.
    add_test(NAME host_desktop_smoke_small_screen
             COMMAND ${XVFB_RUN} -a -s "-screen 0 1400x900x24" $<TARGET_FILE:ov_host_desktop_smoke>)
    set_tests_properties(host_desktop_smoke host_desktop_smoke_small_screen PROPERTIES TIMEOUT 120
      ENVIRONMENT "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1;WEBKIT_DISABLE_COMPOSITING_MODE=1;LIBGL_ALWAYS_SOFTWARE=1;ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
  endif()
endif()
