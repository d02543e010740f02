// log_list_types: walks the records of a log file to the end and reports
// whether it ended cleanly ("EOF") or not ("ERROR"). Exits with status 0 in
// every case.
#include "logtools/log_walk.h"

int main(int argc, char **argv) { return dulo::logtools::list_program_main(argc, argv); }
