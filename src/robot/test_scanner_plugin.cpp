// A scanner plug-in for the robot's tests: the documents scanner slot (7),
// an objects scanner that uses thumbnails.
extern "C" const char* orvixScannerIdentifier() { return "com.halvenor.docs.scanner"; }
extern "C" unsigned orvixScannerCapabilities() { return 1 | 4; }
