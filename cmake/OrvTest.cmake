# Real tables written by other programs, used by the reader's tests when present. A checkout
# beside the shared folder finds it; one elsewhere names it with -DORV_SHARED_DIR=PATH.
set(ORV_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared" CACHE PATH "Folder of shared test material")

# orv_add_test(NAME sources... LIBS libs... [GUI])
# One Qt Test executable per class or feature; widget tests run offscreen.
function(orv_add_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    ORV_SHARED_DIR="${ORV_SHARED_DIR}"
    ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  # A home of each test's own: tests run side by side, and what one writes to its settings
  # (where a window was put, say) must not reach another.
  set(home "${CMAKE_BINARY_DIR}/test-home/${name}")
  set(env "QT_QPA_PLATFORM=offscreen;ORVBROW_TESTING=1;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_CACHE_HOME=${home}/cache;XDG_DATA_HOME=${home}/data")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
