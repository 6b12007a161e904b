# Builds the JUCE modules into one static library whose definitions and include folders pass on to
# everything that links it, so the plug-in, tests, tools and benchmarks share one compile of JUCE.
#   olvanto_juce_library(NAME [HOSTING])
# HOSTING turns on JUCE's VST3 and LV2 hosting, for programs that load the built plug-in.
#
# The FFT behind juce::dsp::FFT is FFTW (single precision), linked in statically from Debian's
# libfftw3-dev: about ten times faster than JUCE's own fallback for the pitch detector's transforms.
find_library(OLVANTO_FFTW3F_STATIC NAMES libfftw3f.a REQUIRED)

function(olvanto_juce_library name)
    cmake_parse_arguments(ARG "HOSTING" "" "" ${ARGN})
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            juce::juce_audio_formats
            juce::juce_dsp
            juce::juce_gui_extra
        PUBLIC
            juce::juce_recommended_config_flags
            PkgConfig::OLVANTO_CODECS
            juce::pkgconfig_JUCE_IMG_LINUX_DEPS
            ${OLVANTO_FFTW3F_STATIC}
            m
            z)
    target_compile_definitions(${name}
        PUBLIC
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_VST3_CAN_REPLACE_VST2=0
            JUCE_MODAL_LOOPS_PERMITTED=1
            JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
            JUCE_DSP_USE_STATIC_FFTW=1
        INTERFACE
            $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    # JUCE's FLAC reader shifts negative samples left (well defined from C++20 on, and what every
    # compiler does); UndefinedBehaviorSanitizer would stop every FLAC read for it.
    if(OLVANTO_SANITIZE MATCHES "undefined")
        target_compile_options(${name} PRIVATE -fno-sanitize=shift-base)
    endif()
    if(ARG_HOSTING)
        target_compile_definitions(${name} PUBLIC JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
    endif()
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()
