# The peer of the address-table benchmark: writes the workbook and the CSV file that both sides
# read, and reads them the way a Python program would (openpyxl in read-only mode, the csv
# module). Each read prints its own seconds, so that the interpreter's start-up and imports are
# no part of the figure, and the number of cells it saw.
import csv
import datetime
import sys
import time

COLUMNS = ["邮箱", "姓名", "公司", "城市", "手机", "身份证", "合同号", "金额", "日期", "备注"]
CITIES = ["北京", "上海", "广州", "深圳", "杭州", "成都", "武汉", "西安"]


def row(i):
    return [
        f"user{i}@example.com",
        f"客户{i}",
        f"星光贸易有限公司{i % 977}",
        CITIES[i % len(CITIES)],
        13800000000 + i,
        f"44010419900101{i % 10000:04d}",
        f"HT-2026-{i:06d}",
        round(1000 + i * 0.37, 2),
        datetime.date(2026, 1, 1) + datetime.timedelta(days=i % 365),
        "老客户，优先" if i % 7 == 0 else "",
    ]


def make(rows, xlsx_path, csv_path):
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    ws.append(COLUMNS)
    for i in range(rows):
        ws.append(row(i))
    wb.save(xlsx_path)
    with open(csv_path, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f)
        w.writerow(COLUMNS)
        for i in range(rows):
            r = row(i)
            r[8] = r[8].isoformat()
            w.writerow(r)


def read_openpyxl(path):
    import openpyxl
    start = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    rows = [list(r) for r in wb.worksheets[0].iter_rows(values_only=True)]
    wb.close()
    return time.perf_counter() - start, sum(len(r) for r in rows)


def read_csv(path):
    start = time.perf_counter()
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    return time.perf_counter() - start, sum(len(r) for r in rows)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "make":
        make(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        seconds, cells = (read_openpyxl if mode == "openpyxl" else read_csv)(sys.argv[2])
        print(f"{seconds:.6f} {cells}")
