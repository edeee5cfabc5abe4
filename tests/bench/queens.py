# Whole program: recursive puzzle solvers with deep call chains: every solution of the n-queens
# puzzle, and a sudoku solved by backtracking.
def queens(n):
    count = 0
    cols = [False] * n
    d1 = [False] * (2 * n)
    d2 = [False] * (2 * n)

    def place(row):
        nonlocal count
        if row == n:
            count += 1
            return
        for c in range(n):
            if not cols[c] and not d1[row + c] and not d2[row - c + n]:
                cols[c] = d1[row + c] = d2[row - c + n] = True
                place(row + 1)
                cols[c] = d1[row + c] = d2[row - c + n] = False

    place(0)
    return count


def sudoku(grid):
    def candidates(i):
        r, c = divmod(i, 9)
        used = set(grid[r * 9:r * 9 + 9])
        used.update(grid[c::9])
        br, bc = r // 3 * 3, c // 3 * 3
        for rr in range(br, br + 3):
            used.update(grid[rr * 9 + bc:rr * 9 + bc + 3])
        return [v for v in range(1, 10) if v not in used]

    def solve():
        try:
            i = grid.index(0)
        except ValueError:
            return True
        for v in candidates(i):
            grid[i] = v
            if solve():
                return True
        grid[i] = 0
        return False

    return solve()


for _ in range(5):
    counts = [queens(n) for n in range(4, 11)]
print(counts)
# A solved grid with 22 cells blanked: the search recurses once per blank.
solution = "534678912672195348198342567859761423426853791713924856961537284287419635345286179"
puzzle = [0 if (i * 7) % 11 < 3 and i % 2 == 0 or i % 13 == 0 else int(ch) for i, ch in enumerate(solution)]
print(puzzle.count(0))
print(sudoku(puzzle), sum(v * (i + 1) for i, v in enumerate(puzzle)))
