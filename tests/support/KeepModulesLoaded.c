/* Preloaded beside LeakSanitizer: shared libraries stay mapped until the
   process exits. A library closed earlier takes its static data out of the
   leak checker's sight, and whatever that data still pointed to (caches a
   library keeps for its whole life) would be reported as leaked. */
int dlclose (void* handle)
{
    (void) handle;
    return 0;
}
