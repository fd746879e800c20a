/*
 * Builds a throwaway PKI in the given folder by running the openssl command three times from the
 * constructor: a self-signed P-256 CA, then a server key with its signing request, then the CA's
 * signature on that request. Each step runs with the folder as its working directory, so the
 * relative file names land there. A failing step throws, so construction never finishes part-way.
 */
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {

// A certificate authority made for one test run, and a server certificate it signed for 127.0.0.1
// and localhost. Made with the openssl command, as a release engineer would.
class TestPki {
public:
    explicit TestPki(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        // Read by the signing step as its -extfile, so it must exist before that step runs.
        write_text(folder_ / "server.ext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Torvane Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
        // Needs ca.pem, ca.key and server.csr from the two earlier steps, so the order cannot
        // change.
        run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
    }

    std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }
    std::filesystem::path server_certificate() const { return folder_ / "server.pem"; }
    std::filesystem::path server_key() const { return folder_ / "server.key"; }

private:
    void run(std::vector<std::string> command) const {
        // Taken before command is moved into run_child, so the error can still name the tool and
        // subcommand; command needs at least two words.
        const std::string step = command[0] + " " + command[1];
        ChildOptions options;
        options.working_folder = folder_;
        if (run_child(std::move(command), options) != 0) throw std::runtime_error("test PKI step failed: " + step);
    }
    std::filesystem::path folder_;
};

}  // namespace torvane::testing
