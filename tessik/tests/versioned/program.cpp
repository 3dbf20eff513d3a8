// A program that does nothing: only its version block matters to the tests.
int main() {
    return 0;
}
