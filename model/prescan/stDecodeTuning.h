#pragma once

// How a decode shares a long trace out among the processors: the pre-scan in parts and the walk
// in pieces. Each decoder carries its own (cqlmzyvWaveFormAnalysis::Tuning), set up with the
// defaults below; a test or a benchmark gives a decoder other values before it decodes.

// The threads a decode uses by default: one a processor, at most eight (a few more give little,
// as the scans soon wait for memory).
int DefaultDecodeThreads();

// How the pre-scan splits a long trace of counts to scan its parts on several threads at once (the
// results are those of one pass): a trace of at least LeastSamples counts is cut into parts of at
// least PartSamples counts, scanned on up to Threads threads (1: one pass). The defaults take
// traces long enough that the threads' start and the parts' joins cost little beside the scan.
struct stPreScanSplit {
    int Threads = DefaultDecodeThreads();
    int LeastSamples = 1 << 20;
    int PartSamples = 1 << 18;
};

// How the walk cuts a long trace: a trace of at least LeastSamples samples into pieces of at least
// PieceSamples samples and PieceCrossings crossings (as the pre-scan counted them), walked on up
// to Threads threads (1: one after the other on the decoding thread); one piece a thread, or up
// to Pieces pieces when that is given. Below two pieces the trace is walked at once. A piece is
// worth its set-up (its first region block, the memory its thread fills) only where the bus is
// busy: by default a long trace of a few frames is walked at once, and takes no more memory for
// being long.
struct stWalkSplit {
    int Threads = DefaultDecodeThreads();
    int LeastSamples = 4 << 20;
    int PieceSamples = 1 << 20;
    int PieceCrossings = 20000;
    int Pieces = 0;
};

struct stDecodeTuning {
    stPreScanSplit PreScan;
    stWalkSplit Walk;
};
