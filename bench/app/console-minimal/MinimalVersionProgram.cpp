// The floor of a console program's start: a C++ program that prints its version and ends, with the
// standard library as its only dependency.

#include <iostream>

int main() {
    std::cout << "1.0.0\n";
    return 0;
}
