# The package's AppArmor profile lets the program make the user namespaces of
# its web content's sandbox. It goes into /etc/apparmor.d only where the
# kernel restricts unprivileged user namespaces through AppArmor and the
# AppArmor in place reads the profile's feature ABI (4.0): elsewhere the
# profile would stop AppArmor from loading its policy. The package ships it
# in an inert place and these functions copy it in, load it, unload it and
# remove it. Every path is taken under DPKG_ROOT, the root that dpkg installs
# into (empty for the running system).

apparmor_name=@HALVENOR_PACKAGE_NAME@
apparmor_marker='@HALVENOR_APPARMOR_MARKER@'
apparmor_source="${DPKG_ROOT:-}@HALVENOR_APPARMOR_PROFILE_SOURCE@"
apparmor_dir="${DPKG_ROOT:-}/etc/apparmor.d"
apparmor_profile="$apparmor_dir/$apparmor_name"
# AppArmor's file system in the kernel: present only while AppArmor runs.
apparmor_kernel="${DPKG_ROOT:-}/sys/kernel/security/apparmor"

apparmor_warn() {
    echo "$apparmor_name: warning: $*" >&2
}

apparmor_profile_wanted() {
    [ -e "${DPKG_ROOT:-}/proc/sys/kernel/apparmor_restrict_unprivileged_userns" ] &&
        [ -e "$apparmor_dir/abi/4.0" ]
}

# Whether the file in the profile's place is the one this package puts there,
# rather than one of the administrator's, which is left alone.
apparmor_profile_ours() {
    grep -qxF "$apparmor_marker" "$apparmor_profile" 2>/dev/null
}

apparmor_parser_found() {
    command -v apparmor_parser >/dev/null 2>&1
}

# Loads (or reloads) the profile into the running AppArmor. Where AppArmor
# is not running, it loads the profile itself when it starts.
apparmor_load() {
    if [ ! -e "$apparmor_kernel/profiles" ] || [ -e "$apparmor_dir/disable/$apparmor_name" ]; then
        return 0
    fi
    if ! apparmor_parser_found; then
        apparmor_warn "apparmor_parser was not found, so the AppArmor profile $apparmor_profile is not loaded"
    elif ! apparmor_parser -r -T ${DPKG_ROOT:+"--base=$apparmor_dir"} "$apparmor_profile"; then
        apparmor_warn "apparmor_parser could not load the AppArmor profile $apparmor_profile"
    fi
}

apparmor_install() {
    if [ -e "$apparmor_profile" ] && ! apparmor_profile_ours; then
        echo "$apparmor_name: $apparmor_profile is not this package's: it is left as it is" >&2
        return 0
    fi
    if ! cmp -s "$apparmor_source" "$apparmor_profile"; then
        # AppArmor skips files named *.dpkg-new, so a copy cut short is never read.
        cp "$apparmor_source" "$apparmor_profile.dpkg-new"
        chmod 644 "$apparmor_profile.dpkg-new"
        mv -f "$apparmor_profile.dpkg-new" "$apparmor_profile"
    fi
    apparmor_load
}

apparmor_remove() {
    rm -f "$apparmor_profile.dpkg-new"
    if ! apparmor_profile_ours; then
        return 0
    fi
    if grep -q "^$apparmor_name (" "$apparmor_kernel/profiles" 2>/dev/null; then
        if ! apparmor_parser_found; then
            apparmor_warn "apparmor_parser was not found, so the AppArmor profile $apparmor_name stays loaded until AppArmor restarts"
        elif ! apparmor_parser -R ${DPKG_ROOT:+"--base=$apparmor_dir"} "$apparmor_profile"; then
            apparmor_warn "apparmor_parser could not unload the AppArmor profile $apparmor_name"
        fi
    fi
    rm -f "$apparmor_profile" "${DPKG_ROOT:-}"/var/cache/apparmor/*/"$apparmor_name"
}

# Removes the profile with the administrator's additions to it and the mark
# that disables it; those stay while someone else's profile has its place.
apparmor_purge() {
    apparmor_remove
    if [ ! -e "$apparmor_profile" ]; then
        rm -f "$apparmor_dir/local/$apparmor_name" "$apparmor_dir/disable/$apparmor_name"
    fi
}
