# The plug-in: JUCE's shared-code static library (our processor, capture and
# editor code with the JUCE modules), the VST3 wrapper around it, and the
# flags every consumer of that library needs.

juce_add_plugin(Sumira
    PRODUCT_NAME "Sumira"
    COMPANY_NAME "Corvantine Audio"
    COMPANY_WEBSITE ""
    COMPANY_EMAIL ""
    VERSION 1.0.0
    PLUGIN_MANUFACTURER_CODE Olrk
    PLUGIN_CODE Ktlo
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Distortion
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB SUMIRA_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/capture/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/*.cpp)
file(GLOB SUMIRA_PLUGIN_HEADERS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/processor/*.h
    ${PROJECT_SOURCE_DIR}/capture/*.h
    ${PROJECT_SOURCE_DIR}/editor/*.h)
target_sources(Sumira PRIVATE ${SUMIRA_PLUGIN_SOURCES} ${SUMIRA_PLUGIN_HEADERS})
target_include_directories(Sumira PUBLIC ${PROJECT_SOURCE_DIR})

# Debian's JUCE ships without the bundled codecs: use the system's.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SUMIRA_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg zlib)

target_compile_definitions(Sumira PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(Sumira
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_basics
        sumira_warnings
    PUBLIC
        sumira_nam
        sumira_options
        PkgConfig::SUMIRA_CODECS
        juce::juce_recommended_config_flags)

# Programs that link the shared-code library (tests, benchmarks, tools) need
# the same JUCE include paths and definitions, without compiling the modules again.
target_include_directories(Sumira INTERFACE $<TARGET_PROPERTY:Sumira,INCLUDE_DIRECTORIES>)
target_compile_definitions(Sumira INTERFACE $<TARGET_PROPERTY:Sumira,COMPILE_DEFINITIONS>)

# GCC 12 warns inside JUCE's own headers; keep those quiet, ours stay on.
target_compile_options(Sumira PRIVATE -Wno-dangling-pointer)

target_link_options(Sumira_VST3 PRIVATE -Wl,--no-undefined)

set(SUMIRA_VST3_FILE "$<GENEX_EVAL:$<TARGET_PROPERTY:Sumira_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
