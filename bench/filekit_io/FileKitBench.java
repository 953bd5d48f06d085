import com.olvane.client.filekit.File;

import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Comparator;
import java.util.stream.Stream;

// readBytesN/writeN beside java.nio FileChannel on the same file, a large read of a tiny file,
// and copyToN of a sparse 1 GiB file beside cp --reflink=never, all in one run.
public class FileKitBench {
    static final long DATA = 64L << 20;

    interface Op { void run() throws Exception; }

    // Best of five rounds of calls that move `bytes` in all.
    static void report(String what, int size, long bytes, Op op) throws Exception {
        long calls = bytes / size;
        long best = Long.MAX_VALUE;
        for (int round = 0; round < 5; round++) {
            long start = System.nanoTime();
            for (long i = 0; i < calls; i++)
                op.run();
            best = Math.min(best, System.nanoTime() - start);
        }
        System.out.printf("%-28s %8d B  %9.1f MB/s  %8.2f us/call%n", what, size,
                calls * (double) size / (best / 1e9) / 1e6, best / 1e3 / calls);
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("client.filekit");
        Path dir = Files.createTempDirectory("filekit-bench");
        try {
            run(dir);
        } finally {
            try (Stream<Path> all = Files.walk(dir)) {
                all.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    static void run(Path dir) throws Exception {
        Path data = dir.resolve("data");
        try (RandomAccessFile f = new RandomAccessFile(data.toFile(), "rw")) {
            byte[] block = new byte[1 << 20];
            new java.util.Random(1).nextBytes(block);
            for (long at = 0; at < DATA; at += block.length)
                f.write(block);
        }
        Path out = dir.resolve("out");
        for (int size : new int[] {4 << 10, 64 << 10, 1 << 20}) {
            long fd = File.openN(data.toString(), 1, 1, 1);
            report("readBytesN", size, DATA, () -> {
                if (File.readBytesN(fd, size).length < size)
                    File.seekN(fd, 0, 1);
            });
            File.closeN(fd);
            try (FileChannel ch = FileChannel.open(data, StandardOpenOption.READ)) {
                report("FileChannel.read", size, DATA, () -> {
                    if (ch.read(ByteBuffer.wrap(new byte[size])) < size)
                        ch.position(0);
                });
            }
            byte[] bytes = new byte[size];
            long wfd = File.openN(out.toString(), 2, 4, 1);
            long[] written = {0};
            report("writeN", size, DATA, () -> {
                File.writeN(wfd, bytes);
                if ((written[0] += size) % DATA == 0)
                    File.seekN(wfd, 0, 1);
            });
            File.closeN(wfd);
            try (FileChannel ch = FileChannel.open(out, StandardOpenOption.WRITE, StandardOpenOption.TRUNCATE_EXISTING)) {
                report("FileChannel.write", size, DATA, () -> {
                    ch.write(ByteBuffer.wrap(bytes));
                    if (ch.position() >= DATA)
                        ch.position(0);
                });
            }
        }

        Path tiny = dir.resolve("tiny");
        Files.write(tiny, "0123456789".getBytes());
        long tfd = File.openN(tiny.toString(), 1, 1, 1);
        report("readBytesN(1 MiB), 10 B file", 1 << 20, 20000L << 20, () -> {
            File.readBytesN(tfd, 1 << 20);
            File.seekN(tfd, 0, 1);
        });
        File.closeN(tfd);
        try (FileChannel ch = FileChannel.open(tiny, StandardOpenOption.READ)) {
            report("FileChannel 1 MiB, 10 B file", 1 << 20, 20000L << 20, () -> {
                ch.read(ByteBuffer.wrap(new byte[1 << 20]));
                ch.position(0);
            });
        }

        Path sparse = dir.resolve("sparse");
        try (RandomAccessFile f = new RandomAccessFile(sparse.toFile(), "rw")) {
            f.write("start".getBytes());
            f.setLength(1L << 30);
        }
        long start = System.nanoTime();
        File.copyToN(sparse.toString(), dir.resolve("copy1").toString(), false);
        double ours = (System.nanoTime() - start) / 1e6;
        start = System.nanoTime();
        Process cp = new ProcessBuilder("cp", "--reflink=never", sparse.toString(), dir.resolve("copy2").toString())
                .inheritIO().start();
        int status = cp.waitFor();
        double theirs = (System.nanoTime() - start) / 1e6;
        System.out.printf("copyToN 1 GiB sparse %10.1f ms   cp --reflink=never %10.1f ms (status %d)%n",
                ours, theirs, status);
    }
}
