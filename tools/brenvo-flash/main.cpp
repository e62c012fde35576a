// brenvo-flash: the loader from the command line, on the same behaviour core as the window.
// Everything is in the brenvo_command library (src/command); this only wires the process to it.
#include "Arguments.h"
#include "FdOutput.h"
#include "FlashCommand.h"
#include "Interruption.h"
#include "StdStreams.h"
#include "Terminal.h"

int main(int argc, char** argv) {
    // First of all, before any file is opened: a closed standard stream would hand its
    // descriptor to the next file, and the log lines would go into the report.
    brenvo::platform::OpenClosedStdStreams();
    brenvo::flash::FlashEnv env;
    // A stop request (SIGINT, SIGTERM, SIGHUP; Ctrl-C or the console closing on Windows) lets the
    // run close the device, remove its temporary files and write its report; a reader that went
    // away makes writes fail instead of ending the process, and the run says so at its end.
    env.interrupted = &brenvo::platform::InstallInterruptHandlers();
    env.errIsTerminal = brenvo::platform::EnableEscapes(brenvo::platform::StdStream::ERROR_OUTPUT);

    brenvo::flash::CFdOutput outBuffer(1);
    brenvo::flash::CFdOutput errBuffer(2);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    env.out = &out;
    env.err = &err;
    env.outFailure = [&outBuffer] { return outBuffer.Failure(); };
    const int code = brenvo::flash::RunFlash(brenvo::platform::ProgramArguments(argc, argv), env);
    out.flush();
    err.flush();
    return code;
}
