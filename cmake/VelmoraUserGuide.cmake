# The user guide: the HTML pages of resources/guide with their pictures, copied whole into
# a folder "guide" beside the program and beside the plug-in libraries, where the help
# buttons find it. A page removed from the sources goes from the copies too.
set(VELMORA_GUIDE_SOURCE ${PROJECT_SOURCE_DIR}/resources/guide)
file(GLOB_RECURSE velmora_guide_files CONFIGURE_DEPENDS ${VELMORA_GUIDE_SOURCE}/*)
get_target_property(velmora_program_dir Velmora BINARY_DIR)
get_target_property(velmora_plugin_dir VelmoraSynth BINARY_DIR)
set(VELMORA_GUIDE_FOR_PROGRAM ${velmora_program_dir}/guide)
set(VELMORA_GUIDE_FOR_PLUGINS ${velmora_plugin_dir}/guide)

set(velmora_guide_stamps)
foreach(destination ${VELMORA_GUIDE_FOR_PROGRAM} ${VELMORA_GUIDE_FOR_PLUGINS})
  string(MD5 stamp_name ${destination})
  set(stamp ${CMAKE_BINARY_DIR}/guide-${stamp_name}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${destination}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELMORA_GUIDE_SOURCE} ${destination}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${velmora_guide_files}
    COMMENT "Copying the user guide to ${destination}"
    VERBATIM)
  list(APPEND velmora_guide_stamps ${stamp})
endforeach()
add_custom_target(velmora_user_guide ALL DEPENDS ${velmora_guide_stamps})
# Whoever builds only the program or a plug-in gets the guide beside it as well.
add_dependencies(Velmora velmora_user_guide)
add_dependencies(VelmoraSynth velmora_user_guide)
add_dependencies(VelmoraFx velmora_user_guide)
