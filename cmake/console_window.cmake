# The console's window program and its embedded page (console/ui/). Included by the top-level
# CMakeLists.txt after the back end library. The window program is left out only when GTK 3 or
# WebKitGTK 4.1 is missing.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1)

add_executable(vardok_embed_page_assets ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_page_assets.cpp)
target_link_libraries(vardok_embed_page_assets PRIVATE vardok_core PkgConfig::BROTLI)

# vardok_embed_page(<output variable> <name> <folder>): a source holding every page file of
# <folder> (HTML, scripts, style sheets, images) as the embedded asset table.
function(vardok_embed_page out_var name folder)
  file(GLOB files CONFIGURE_DEPENDS ${folder}/*.html ${folder}/*.js ${folder}/*.css ${folder}/*.png
       ${folder}/*.svg ${folder}/*.ico ${folder}/*.woff2)
  list(SORT files)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}_assets.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND vardok_embed_page_assets ${out} ${files}
    DEPENDS vardok_embed_page_assets ${files}
    COMMENT "Embedding the ${name} page"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# The asset table, the window configuration and the policy: no GTK, usable by the tests.
add_library(vardok_console_ui STATIC ${CMAKE_CURRENT_SOURCE_DIR}/console/ui/assets.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/console/ui/app_context.cpp)
target_link_libraries(vardok_console_ui PUBLIC vardok_core PkgConfig::BROTLI)
vardok_embed_page(VARDOK_PAGE_ASSETS console ${CMAKE_CURRENT_SOURCE_DIR}/console/ui)
add_library(vardok_console_page STATIC ${VARDOK_PAGE_ASSETS})
target_link_libraries(vardok_console_page PUBLIC vardok_console_ui)

if(GTK3_FOUND AND WEBKITGTK_FOUND AND TARGET vardok_console_backend)
  add_library(vardok_console_shell STATIC ${CMAKE_CURRENT_SOURCE_DIR}/console/ui/shell_gtk.cpp)
  target_link_libraries(vardok_console_shell PUBLIC vardok_console_ui PkgConfig::GTK3 PkgConfig::WEBKITGTK)

  add_executable(vardok_console ${CMAKE_CURRENT_SOURCE_DIR}/console/main.cpp)
  target_link_libraries(vardok_console PRIVATE vardok_console_shell vardok_console_page vardok_console_backend)

  # The test build: the same program serving the scenario page of tests/console_window/page.
  vardok_embed_page(VARDOK_SCENARIO_ASSETS scenario ${CMAKE_CURRENT_SOURCE_DIR}/tests/console_window/page)
  add_executable(vardok_console_scenario ${CMAKE_CURRENT_SOURCE_DIR}/console/main.cpp ${VARDOK_SCENARIO_ASSETS})
  target_compile_definitions(vardok_console_scenario PRIVATE VARDOK_CONSOLE_SCENARIO)
  target_link_libraries(vardok_console_scenario PRIVATE vardok_console_shell vardok_console_backend)

  # The test build with the console's own page, for walks through its screens in the real window.
  add_executable(vardok_console_walk ${CMAKE_CURRENT_SOURCE_DIR}/console/main.cpp)
  target_compile_definitions(vardok_console_walk PRIVATE VARDOK_CONSOLE_SCENARIO)
  target_link_libraries(vardok_console_walk PRIVATE vardok_console_shell vardok_console_page vardok_console_backend)
else()
  message(STATUS "GTK 3 or WebKitGTK 4.1 not found: vardok_console is not built")
endif()
