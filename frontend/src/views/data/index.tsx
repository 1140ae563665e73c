export { default } from "../datagrid/DataGridView";
