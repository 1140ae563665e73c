// The route's peer in DuckDB (all cores): runs the one statement it is given, a COPY of
// the file's items with their formula columns and class to a new file.
//   node route_duckdb.mjs STATEMENT
import { DuckDBInstance } from "@duckdb/node-api";

const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
await connection.run(process.argv[2]);
connection.closeSync();
