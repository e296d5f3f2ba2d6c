#include "service/host/service_main.h"

int main(int argc, char** argv) { return wmx::svc::SVC_ProgramMain(argc, argv); }
