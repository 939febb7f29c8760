// Placeholder entry point: the application shell arrives with the main window.
int main() { return 0; }
