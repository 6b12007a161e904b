# The LV2 wrapper compiled into the plug-in is JUCE 7.0.5's own with Olvanto's mends
# (source/Entry/LV2Client.cpp, which lists them); it takes the place of Debian's copy in JUCE's LV2
# client library. Every other file of JUCE's plug-in client stays as Debian ships it.
get_target_property(olvanto_lv2_client_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(TRANSFORM olvanto_lv2_client_sources REPLACE "^.*/juce_audio_plugin_client_LV2\\.cpp$"
    "${PROJECT_SOURCE_DIR}/source/Entry/LV2Client.cpp")
if(NOT "${olvanto_lv2_client_sources}" MATCHES "source/Entry/LV2Client\\.cpp")
    message(FATAL_ERROR "JUCE's LV2 client source was not found; Olvanto's LV2 wrapper cannot replace it")
endif()
set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${olvanto_lv2_client_sources}")
