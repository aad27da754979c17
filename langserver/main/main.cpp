// The language service: serves one editor on the standard streams until it
// sends "exit" or closes the input.
#include <iostream>

#include "langserver/autocomplete.h"
#include "langserver/repository.h"
#include "langserver/server.h"

int main()
{
    // Buffered standard streams: the requests are read in blocks, not a
    // byte at a time through the C library.
    std::ios::sync_with_stdio(false);
    SystemRepository repository;
    AutocompleteModule completion(repository);
    Server server(std::cin, std::cout);
    server.add_close_command("exit").add_module(repository).add_module(completion);
    server.run();
    return 0;
}
