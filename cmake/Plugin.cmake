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

# The processor is in folders by concern; capture and editor are flat.
file(GLOB_RECURSE SUMIRA_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/capture/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/*.cpp)
file(GLOB_RECURSE SUMIRA_PLUGIN_HEADERS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/processor/*.h
    ${PROJECT_SOURCE_DIR}/capture/*.h
    ${PROJECT_SOURCE_DIR}/editor/*.h)
target_sources(Sumira PRIVATE ${SUMIRA_PLUGIN_SOURCES} ${SUMIRA_PLUGIN_HEADERS})
target_include_directories(Sumira PUBLIC ${PROJECT_SOURCE_DIR})

sumira_juce_library(Sumira)
target_compile_definitions(Sumira PUBLIC JUCE_VST3_CAN_REPLACE_VST2=0)
target_link_libraries(Sumira
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_basics
        sumira_warnings
    PUBLIC
        sumira_nam)

# The C library's vector maths (expm1 four at a time) for the clipping stages'
# tanh; without it they fall back to the scalar tanh.
find_library(SUMIRA_LIBMVEC NAMES mvec)
if(SUMIRA_LIBMVEC AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    target_link_libraries(Sumira PRIVATE ${SUMIRA_LIBMVEC})
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/processor/dsp/VectorTanh.cpp
                 APPEND PROPERTY COMPILE_DEFINITIONS SUMIRA_HAVE_LIBMVEC=1)
endif()

# The clipping stages choose between two computed values per sample, and the
# amp visual's layer per pixel; GCC only turns such choices into vector blends
# when comparisons may not trap. Values are unchanged: only the floating-point
# exception flags, which nothing reads.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/processor/amp/AmpModel.cpp ${PROJECT_SOURCE_DIR}/processor/stages/Boost.cpp
                    ${PROJECT_SOURCE_DIR}/editor/AmpVisualLayer.cpp
             APPEND PROPERTY COMPILE_OPTIONS -fno-trapping-math)
# A sample's arithmetic in the amp must not depend on whether a loop's vector
# body or its scalar remainder ran it, or the output would depend on where runs
# are cut: no fused multiply-adds but those the code asks for.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/processor/amp/AmpModel.cpp APPEND PROPERTY COMPILE_OPTIONS -ffp-contract=off)

target_link_options(Sumira_VST3 PRIVATE -Wl,--no-undefined)

set(SUMIRA_VST3_FILE "$<GENEX_EVAL:$<TARGET_PROPERTY:Sumira_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
