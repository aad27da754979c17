// The language service with every module registered: the delivered program
// leaves keyword highlighting, declaration lookup and usages out, and the
// end-to-end tests reach them through this build.
#include <iostream>

#include "langserver/autocomplete.h"
#include "langserver/declarations_module.h"
#include "langserver/highlight.h"
#include "langserver/renaming.h"
#include "langserver/repository.h"
#include "langserver/server.h"

int main()
{
    std::ios::sync_with_stdio(false);
    SystemRepository repository;
    Highlight highlight(repository);
    AutocompleteModule completion(repository);
    DeclarationsModule declarations(repository);
    RenamingModule renaming(repository);
    Server server(std::cin, std::cout);
    server.add_close_command("exit")
        .add_module(repository)
        .add_module(highlight)
        .add_module(completion)
        .add_module(declarations)
        .add_module(renaming);
    server.run();
    return 0;
}
