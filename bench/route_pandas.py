# The route's peer in pandas: a delimited file of items in, three formula columns and an
# 80/15/5 ABC class by value (A while the items before hold at most 80% of the total
# value, B to 95%, C after), the result written as CSV.
#   python3 route_pandas.py FILE OUT
import sys

import pandas as pd

source, target = sys.argv[1], sys.argv[2]
df = pd.read_csv(source, parse_dates=["LastSale", "FirstSale"])
df["Revenue"] = df["Units"] * df["Price"]
df["StockValue"] = df["Stock"] * df["Cost"]
df["Margin"] = df["Revenue"] - df["Units"] * df["Cost"]
ordered = df["Revenue"].sort_values(ascending=False, kind="stable")
before = ordered.cumsum() - ordered
total = ordered.sum()
abc = pd.Series("C", index=ordered.index)
abc[before <= 0.95 * total] = "B"
abc[before <= 0.80 * total] = "A"
df["ABC"] = abc
df.to_csv(target, index=False)
