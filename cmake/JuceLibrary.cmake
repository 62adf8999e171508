# Settings every static library that compiles JUCE's modules into itself needs
# with Debian's JUCE: the system's codecs (Debian ships JUCE without its bundled
# FLAC, Ogg and zlib), the features we never use switched off, and the JUCE
# include paths and definitions handed on to the programs that link the library,
# so they do not compile the modules again.

find_package(PkgConfig REQUIRED)
pkg_check_modules(SUMIRA_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg zlib)

function(sumira_juce_library target)
    target_compile_definitions(${target} PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
    target_link_libraries(${target} PUBLIC sumira_options PkgConfig::SUMIRA_CODECS juce::juce_recommended_config_flags)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    # GCC 12 warns inside JUCE's own headers; keep those quiet, ours stay on.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
endfunction()
