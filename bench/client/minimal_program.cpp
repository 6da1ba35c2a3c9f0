// The yardstick of the client start-up benchmark: a C++ program that prints one line, built with
// the same compiler and flags as `drovik`.

#include <iostream>

int main() { std::cout << "drovik 0.1.0\n"; }
