// The one thing a mode changes in the library's code (the rest is its export
// list): in "exFails" the extended table export exists and answers "not
// supported", as on systems that keep the name without the table.
extern const bool kExtendedTableFails =
#ifdef IPHLPAPI_EX_FAILS
    true;
#else
    false;
#endif
