// korvadesk-probe: the one program that holds the raw-socket right. Not built out yet.
int main() { return 64; }
