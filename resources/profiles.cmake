# The four colour profiles are generated at build time (generate_profiles.cpp) and laid out
# with the other resources, so every program finds them in bin/resources/.
add_executable(generate_profiles ${CMAKE_CURRENT_LIST_DIR}/generate_profiles.cpp)
target_link_libraries(generate_profiles PRIVATE PkgConfig::LCMS2)
# A build tool, not one of the programs in bin/.
set_target_properties(generate_profiles PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

set(color_profiles)
foreach(name Adobe_RGB_1998 Apple_RGB Generic_RGB Camera_RGB)
  list(APPEND color_profiles ${CORVANE_RESOURCES_DIR}/${name}.icc)
endforeach()
add_custom_command(OUTPUT ${color_profiles}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_RESOURCES_DIR}
  # Under the sanitizers the generator is instrumented too; leaks are not checked at build time.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:generate_profiles> ${CORVANE_RESOURCES_DIR}
  DEPENDS generate_profiles
  COMMENT "Generating the colour profiles")
add_custom_target(color_profiles DEPENDS ${color_profiles})
add_dependencies(resources color_profiles)
