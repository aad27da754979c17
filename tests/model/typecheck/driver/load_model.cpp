// load-model FILE...: loads each model document and prints its errors and
// warnings, one a line; exits 1 when any document has errors, 2 when a file
// cannot be read, else 0.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "driver/report.h"
#include "model/typecheck/model_loading.h"

int main(int argc, char** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << argv[i] << ": cannot be read\n";
            status = 2;
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        VRIX::Document doc;
        try {
            VRIX::parse_XML_buffer(text.str().c_str(), doc, true);
        } catch (const std::exception& e) {
            std::cerr << argv[i] << ": " << e.what() << '\n';
            status = 2;
            continue;
        }
        if (argc > 2)
            std::cout << argv[i] << '\n';
        kavrel_test::print_document_findings(std::cout, doc);
        if (!doc.errors.empty() && status == 0)
            status = 1;
    }
    return status;
}
