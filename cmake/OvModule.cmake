# ov_module(<name> [PARTS <folders>...] [DEPS <targets>...] [TEST_DEPS <targets>...])
# Builds every .cpp of the calling folder, and of each folder under it named in PARTS
# (with their subfolders), into the static library ov_<name>.
# Its tests are every *_test.cpp under tests/<same relative folder> and the same PARTS,
# linked into ov_<name>_tests and registered with CTest.
# With OV_TEST_FILTER (a regular expression) only the test files with a matching suite or
# test name are built.
function(ov_module name)
  cmake_parse_arguments(ARG "" "" "PARTS;DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(part IN LISTS ARG_PARTS)
    file(GLOB_RECURSE part_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.cpp)
    list(APPEND sources ${part_sources})
  endforeach()
  if(sources)
    add_library(ov_${name} STATIC ${sources})
    target_include_directories(ov_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(ov_${name} PUBLIC ${ARG_DEPS})
    target_compile_options(ov_${name} PRIVATE -Werror=return-type)
  else()
    # A header-only module.
    add_library(ov_${name} INTERFACE)
    target_include_directories(ov_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(ov_${name} INTERFACE ${ARG_DEPS})
  endif()

  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(test_dir ${CMAKE_SOURCE_DIR}/tests/${rel})
  if(OV_BUILD_TESTS AND EXISTS ${test_dir})
    file(GLOB test_sources CONFIGURE_DEPENDS ${test_dir}/*_test.cpp)
    foreach(part IN LISTS ARG_PARTS)
      file(GLOB_RECURSE part_tests CONFIGURE_DEPENDS ${test_dir}/${part}/*_test.cpp)
      list(APPEND test_sources ${part_tests})
    endforeach()
    if(OV_TEST_FILTER)
      # Only the files holding a TEST line that matches (suite or test name).
      set(kept)
      foreach(source IN LISTS test_sources)
        file(STRINGS ${source} hits REGEX "^(TYPED_)?TEST(_F|_P)?\\(.*(${OV_TEST_FILTER})")
        if(hits)
          list(APPEND kept ${source})
        endif()
      endforeach()
      set(test_sources ${kept})
    endif()
    if(test_sources)
      add_executable(ov_${name}_tests ${test_sources})
      target_link_libraries(ov_${name}_tests PRIVATE ov_${name} ov_test_support ${ARG_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(ov_${name}_tests PRIVATE
                                 OV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
      gtest_discover_tests(ov_${name}_tests DISCOVERY_TIMEOUT 60
                           PROPERTIES ENVIRONMENT "OV_TEST=1")
    endif()
  endif()
endfunction()
