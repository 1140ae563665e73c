# The one executable.
add_executable(ombrel-vexlor ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_include_directories(ombrel-vexlor PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(ombrel-vexlor PRIVATE OV_VERSION="${PROJECT_VERSION}")
target_link_libraries(ombrel-vexlor PRIVATE ov_util)
