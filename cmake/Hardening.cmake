# Hardening as Debian builds its packages: fortified C library calls, a strong
# stack protector, relocations made read-only and bound at start (relro, now)
# and a position-independent executable. The flags come from dpkg-buildflags
# where it is installed, so they follow Debian's policy of the day; elsewhere
# from the same list written out. Optimisation and debug flags stay the build
# type's: only the hardening is taken over.
option(TRIMBO_HARDENING "Build with Debian's hardening flags" ON)
if(NOT TRIMBO_HARDENING)
    return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

set(TRIMBO_HARDENING_COMPILE_FLAGS
    -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
set(TRIMBO_HARDENING_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)

find_program(TRIMBO_DPKG_BUILDFLAGS dpkg-buildflags)
if(TRIMBO_DPKG_BUILDFLAGS)
    string(STRIP "$ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all" options)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${options}"
                    ${TRIMBO_DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(O|g)")
        set(${kind} ${flags})
    endforeach()
    set(TRIMBO_HARDENING_COMPILE_FLAGS ${CPPFLAGS} ${CXXFLAGS})
    set(TRIMBO_HARDENING_LINK_FLAGS ${LDFLAGS})
endif()

# Newer dpkg adds these two as well (stack clash protection, control-flow
# enforcement); hardening-check asks for them already.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TRIMBO_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported} AND NOT flag IN_LIST TRIMBO_HARDENING_COMPILE_FLAGS)
        list(APPEND TRIMBO_HARDENING_COMPILE_FLAGS ${flag})
    endif()
endforeach()

foreach(flag IN LISTS TRIMBO_HARDENING_COMPILE_FLAGS)
    # Fortified calls need an optimising build; a debug build would only warn.
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
    else()
        add_compile_options(${flag})
    endif()
endforeach()
add_link_options(${TRIMBO_HARDENING_LINK_FLAGS})
