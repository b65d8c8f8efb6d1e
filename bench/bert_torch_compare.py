#!/usr/bin/python3
"""Pieces per second of a BERT token-classification encoder in PyTorch and in our runtime, side by side.

Run by hand (not by CI), with Debian's python3-torch:

    /usr/bin/python3 bench/bert_torch_compare.py build/bench-bin/bert_bench [repetitions]

The PyTorch side is a BertForTokenClassification-shaped network of the multilingual NER model's size
(12 layers, 768 wide, 12 heads, 3072 intermediate, 119,547 words, 9 labels) written with torch.nn in the
same order of operations as the reference's BertModel (transformers is not packaged in Debian 12), with
random float32 weights, eval mode, torch.no_grad and torch.set_num_threads(threads). The same windows
(128 and 512 pieces, 1 and 8 threads) are measured by bert_bench, which maps its 700 MB weight file. On a
shared machine the rates drift from minute to minute, so each case is measured `repetitions` times (3 by
default), PyTorch and ours in turn, and the medians are shown with their ratio.
Which BLAS library PyTorch uses decides much of its speed: the script prints it. Debian's default libblas3
is the reference implementation, far slower than the rest; to measure PyTorch with OpenBLAS without changing
the system's choice, extract Debian's libopenblas0-pthread package somewhere and put its openblas-pthread
folder first on LD_LIBRARY_PATH. Debian builds torch against a generic BLAS, so torch.set_num_threads does
not reach OpenBLAS: each thread count is measured in child processes that give the threads to torch, to
the BLAS library (OPENBLAS_NUM_THREADS) or to both, and PyTorch's best is shown.
"""

import json
import math
import os
import statistics
import subprocess
import sys
import time

import torch
from torch import nn

LAYERS, HIDDEN, HEADS, INTER, POSITIONS, VOCAB, LABELS = 12, 768, 12, 3072, 512, 119547, 9


class Layer(nn.Module):
    def __init__(self):
        super().__init__()
        self.query = nn.Linear(HIDDEN, HIDDEN)
        self.key = nn.Linear(HIDDEN, HIDDEN)
        self.value = nn.Linear(HIDDEN, HIDDEN)
        self.attn_out = nn.Linear(HIDDEN, HIDDEN)
        self.attn_norm = nn.LayerNorm(HIDDEN, eps=1e-12)
        self.inter = nn.Linear(HIDDEN, INTER)
        self.out = nn.Linear(INTER, HIDDEN)
        self.out_norm = nn.LayerNorm(HIDDEN, eps=1e-12)

    def heads(self, x):
        b, n, _ = x.shape
        return x.view(b, n, HEADS, HIDDEN // HEADS).permute(0, 2, 1, 3)

    def forward(self, x, mask):
        q, k, v = self.heads(self.query(x)), self.heads(self.key(x)), self.heads(self.value(x))
        scores = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(HIDDEN // HEADS) + mask
        ctx = torch.matmul(nn.functional.softmax(scores, dim=-1), v)
        b, _, n, _ = ctx.shape
        ctx = ctx.permute(0, 2, 1, 3).contiguous().view(b, n, HIDDEN)
        a = self.attn_norm(self.attn_out(ctx) + x)
        return self.out_norm(self.out(nn.functional.gelu(self.inter(a))) + a)


class TokenClassifier(nn.Module):
    def __init__(self):
        super().__init__()
        self.word = nn.Embedding(VOCAB, HIDDEN)
        self.position = nn.Embedding(POSITIONS, HIDDEN)
        self.token_type = nn.Embedding(2, HIDDEN)
        self.norm = nn.LayerNorm(HIDDEN, eps=1e-12)
        self.layers = nn.ModuleList(Layer() for _ in range(LAYERS))
        self.classifier = nn.Linear(HIDDEN, LABELS)

    def forward(self, ids):
        n = ids.shape[1]
        x = self.word(ids) + self.token_type(torch.zeros_like(ids))
        x = self.norm(x + self.position(torch.arange(n).unsqueeze(0)))
        mask = torch.zeros(1, 1, 1, n)
        for layer in self.layers:
            x = layer(x, mask)
        return self.classifier(x)


def torch_rate(model, pieces, threads, seconds=3.0):
    torch.set_num_threads(threads)
    ids = torch.randint(5, VOCAB, (1, pieces))
    with torch.no_grad():
        model(ids)
        runs, start = 0, time.perf_counter()
        while time.perf_counter() - start < seconds or runs < 3:
            model(ids)
            runs += 1
        elapsed = time.perf_counter() - start
    return pieces * runs / elapsed


def torch_rate_in_child(pieces, threads):
    """The best of the ways to give PyTorch `threads` threads: its own (torch.set_num_threads), the BLAS
    library's, or both; Debian's build does not coordinate the two, and on a busy machine both at once
    oversubscribe the cores."""
    best = None
    for torch_threads, blas_threads in {(threads, threads), (1, threads), (threads, 1)}:
        env = dict(os.environ, OPENBLAS_NUM_THREADS=str(blas_threads), OMP_NUM_THREADS=str(torch_threads))
        out = subprocess.run([sys.executable, __file__, "--torch", str(pieces), str(torch_threads)], env=env,
                             check=True, capture_output=True, text=True).stdout
        blas, rate = out.strip().split("\n")[-2:]
        if best is None or float(rate) > best[1]:
            best = (blas, float(rate), f"torch {torch_threads} / BLAS {blas_threads}")
    return best


def blas_libraries():
    return sorted({line.split()[-1] for line in open("/proc/self/maps") if "blas" in line}) or "none loaded"


def ours(bench, pieces, threads):
    out = subprocess.run([bench, f"--benchmark_filter=BM_BertEncoder/pieces:{pieces}/threads:{threads}/",
                          "--benchmark_format=json", "--benchmark_min_time=3"], check=True, capture_output=True,
                         text=True).stdout
    b = json.loads(out)["benchmarks"][0]
    return b["pieces/s"], b["peak_rss_MB"], b["anon_MB"], b["mapped_MB"]


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--torch":
        torch.manual_seed(0)
        model = TokenClassifier().eval()
        rate = torch_rate(model, int(sys.argv[2]), int(sys.argv[3]))
        print(blas_libraries())
        print(rate)
        return
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    repetitions = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    rows = []
    blas = ""
    for pieces in (128, 512):
        for threads in (1, 8):
            torch_rates, our_rates = [], []
            for _ in range(repetitions):
                blas, t, how = torch_rate_in_child(pieces, threads)
                o, peak, anon, mapped = ours(sys.argv[1], pieces, threads)
                torch_rates.append(t)
                our_rates.append(o)
            t, o = statistics.median(torch_rates), statistics.median(our_rates)
            runs = " ".join(f"{a:.0f}/{b:.0f}" for a, b in zip(torch_rates, our_rates))
            rows.append(f"{pieces:>7} {threads:>7} {t:>15.0f} {o:>14.0f} {o / t:>6.2f} {peak:>11.0f} {anon:>8.0f}"
                        f" {mapped:>9.0f}  ({how}; runs torch/ours: {runs})")
    print("torch", torch.__version__, "BLAS:", blas)
    print(f"medians of {repetitions} runs")
    print(f"{'window':>7} {'threads':>7} {'torch pieces/s':>15} {'ours pieces/s':>14} {'ratio':>6}"
          f" {'our peak MB':>11} {'anon MB':>8} {'mapped MB':>9}")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
