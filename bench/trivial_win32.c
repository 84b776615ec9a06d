/* The least a Windows console program can do under Wine: start and end. */
int main(void) { return 0; }
